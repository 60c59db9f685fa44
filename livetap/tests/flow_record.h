// A JSON flow stream document as the server sends it, for the tests.
#pragma once

#include <string>
#include <string_view>

namespace livetap::testing {

// `ip_version` is written as given (a JSON number or a quoted text).
inline std::string FlowDocument(std::string_view ip_version, std::string_view exporter = "10.0.0.1",
                                std::string_view extra_member = "") {
    std::string doc = R"({"FlowRecord": {"Flow_Exporter": ")";
    doc += exporter;
    doc += R"(", "ID_001_byteDeltaCount": 1500, "IP_Flow_Direction": "inbound", )"
           R"("trafficCategory": "Web", "srcZone": "EXT", "dstZone": "INT", )"
           R"("srcPrefix": "8.8.8.0/24", "dstPrefix": "10.1.0.0/16", "IP_Version": )";
    doc += ip_version;
    doc +=
        R"(, "ID_008_sourceIPv4Address": "8.8.8.8", "ID_012_destinationIPv4Address": "10.1.2.3", )"
        R"("ID_027_sourceIPv6Address": "2001:db8::1", "ID_028_destinationIPv6Address": "fd00::2", )"
        R"("ID_007_sourceTransportPort": 443, "ID_011_destinationTransportPort": 51234, )"
        R"("SRC_CountryCode": "US", "DST_CountryCode": "DE", "SRC_Region_Name": "California", )"
        R"("DST_Region_Name": "Berlin", "NPAR": "HTTPS", "unused": [1, {"a": "}"}])";
    doc += extra_member;
    doc += "}}";
    return doc;
}

// The line FlowDocument gives for the IPv4 family.
inline std::string FlowLineIPv4(std::string_view exporter = "10.0.0.1") {
    return "Exp: " + std::string(exporter) +
           " - Bytes: 1500 - Direction: inbound - Category: Web - Src: EXT (8.8.8.0/24) - "
           "US/California 8.8.8.8:443 - Dst: INT (10.1.0.0/16) 10.1.2.3:51234 - DE/Berlin "
           "NPAR: HTTPS";
}

}  // namespace livetap::testing
