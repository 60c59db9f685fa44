#include <orvanenet/requests.h>
