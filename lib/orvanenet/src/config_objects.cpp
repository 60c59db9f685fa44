#include <orvanenet/config_objects.h>
