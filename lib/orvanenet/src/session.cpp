#include <orvanenet/session.h>
