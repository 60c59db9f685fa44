#include <orvanenet/format.h>
