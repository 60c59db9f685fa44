#include <orvanenet/tls.h>
