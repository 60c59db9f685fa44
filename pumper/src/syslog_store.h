// Syslog collector over UDP: one datagram per brick row.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "settings.h"
#include "store.h"

namespace pumper {

// The datagram text of one converted row: "<14>" + message + NUL.
std::string SyslogDatagram(BrickKind kind, const std::vector<std::string>& values);

std::unique_ptr<Store> ConnectSyslog(const HostSection& section, std::ostream& out);

}  // namespace pumper
