#include <orvanenet/json_writer.h>
