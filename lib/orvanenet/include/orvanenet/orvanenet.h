// Chief header of the Orvane protocol library.
#pragma once

#include <orvanenet/config_objects.h>
#include <orvanenet/format.h>
#include <orvanenet/json_writer.h>
#include <orvanenet/requests.h>
#include <orvanenet/session.h>
#include <orvanenet/streaming.h>
#include <orvanenet/tls.h>
