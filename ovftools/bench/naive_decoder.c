/*
 * Turns a file of fixed-size binary flow records into JSON or CSV text. Both entry points read the
 * four-byte header through open_file, which yields a layout code and a record size, then read
 * whole records into one buffer until none is left. naive_json walks the json_fields table in
 * order, while naive_csv picks entries by position and mixes them with fixed offsets. A refused
 * file produces no output.
 */
#include "naive_decoder.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

/* U16, U32, TIME and ID are stored in network byte order and swapped on reading. The LE kinds are
   copied as they stand, which gives the right value on a little-endian host. */
enum kind { U8, U16, U16LE, U32, U32LE, TIME, ID, TEXT };

struct field {
    const char *key;
    enum kind kind;
    int width;
    int full, analytic, compact; /* offsets, -1 when not carried */
};

/* The order is part of the output: naive_json writes keys in this sequence, and naive_csv uses
   indexes such as 5 for the byte count and 23 for NPAR, so moving a row changes both. An offset
   plus its width must stay inside the record: the compact nexthopIPAddress ends at 172 + 41 = 213
   of 216. */
static const struct field json_fields[] = {
    {"FlowID", ID, 8, 0, 0, 0},
    {"IP_Version", U8, 1, 9, 9, 9},
    {"Flow_Exporter", TEXT, 41, 10, 10, 10},
    {"Flow_Date_Received", TIME, 4, 52, 52, 52},
    {"Flow_Sequence", U32, 4, 56, 56, -1},
    {"ID_001_byteDeltaCount", U32, 4, 84, 64, 56},
    {"ID_002_packetDeltaCount", U32, 4, 88, 68, 60},
    {"ID_004_protocolIdentifier", U8, 1, 96, 72, 64},
    {"ID_005_ipClassOfService", U8, 1, 97, 73, 65},
    {"ID_006_tcpControlBits", U8, 1, 98, 74, 66},
    {"ID_007_sourceTransportPort", U16, 2, 100, 76, 68},
    {"ID_008_sourceIPAddress", TEXT, 41, 102, 78, 70},
    {"ID_009_sourceIPv4PrefixLength", U8, 1, 143, -1, -1},
    {"ID_010_ingressInterface", U16LE, 2, 144, -1, -1},
    {"ID_011_destinationTransportPort", U16, 2, 146, 120, 112},
    {"ID_012_destinationIPAddress", TEXT, 41, 148, 122, 114},
    {"ID_013_destinationIPv4PrefixLength", U8, 1, 189, -1, -1},
    {"nexthopIPAddress", TEXT, 41, 192, 180, 172},
    {"ID_016_bgpSourceAsNumber", U32, 4, 236, 164, 156},
    {"ID_017_bgpDestinationAsNumber", U32, 4, 240, 168, 160},
    {"ID_018_bgpNextHopIPAddress", TEXT, 52, 244, -1, -1},
    {"ID_022_flowStartSysUpTime", TIME, 4, 300, 176, 168},
    {"ID_021_flowEndSysUpTime", TIME, 4, 296, 172, 164},
    {"NPAR", TEXT, 256, 2812, 221, -1},
    {"NBAR", TEXT, 256, 2556, -1, -1},
    {"RULE", TEXT, 256, 2300, -1, -1},
    {"XINFO", TEXT, 256, 3068, -1, -1},
    {"srcHostname", TEXT, 96, 2108, -1, -1},
    {"dstHostname", TEXT, 96, 2204, -1, -1},
    {"srcOrganization", TEXT, 100, 1123, -1, -1},
    {"srcBeginIP", TEXT, 18, 1223, -1, -1},
    {"srcEndIP", TEXT, 18, 1241, -1, -1},
    {"srcAssignedNetmask", U16LE, 2, 1260, -1, -1},
    {"srcISP_AS", TEXT, 60, 1262, -1, -1},
    {"srcCountryCode", TEXT, 4, 1322, -1, -1},
    {"srcRegion", TEXT, 20, 1326, -1, -1},
    {"srcRegionName", TEXT, 60, 1346, -1, -1},
    {"srcCity", TEXT, 60, 1406, -1, -1},
    {"srcPostalCode", TEXT, 16, 1466, -1, -1},
    {"srcLongitude", TEXT, 49, 1482, -1, -1},
    {"srcLatitude", TEXT, 49, 1531, -1, -1},
    {"srcAreaCode", U32LE, 4, 1580, -1, -1},
    {"srcTimeZone", TEXT, 32, 1584, -1, -1},
    {"dstOrganization", TEXT, 100, 1616, -1, -1},
    {"dstBeginIP", TEXT, 18, 1716, -1, -1},
    {"dstEndIP", TEXT, 18, 1734, -1, -1},
    {"dstAssignedNetmask", U16LE, 2, 1752, -1, -1},
    {"dstISP_AS", TEXT, 60, 1754, -1, -1},
    {"dstCountryCode", TEXT, 4, 1814, -1, -1},
    {"dstRegion", TEXT, 20, 1818, -1, -1},
    {"dstRegionName", TEXT, 60, 1838, -1, -1},
    {"dstCity", TEXT, 60, 1898, -1, -1},
    {"dstPostalCode", TEXT, 16, 1958, -1, -1},
    {"dstLongitude", TEXT, 49, 1974, -1, -1},
    {"dstLatitude", TEXT, 49, 2023, -1, -1},
    {"dstAreaCode", U32LE, 4, 2072, -1, -1},
    {"dstTimeZone", TEXT, 32, 2076, -1, -1},
    {"netflow_TemplateID", U16, 2, 3356, -1, -1},
    {"observationDomain", TEXT, 32, 3324, -1, -1},
};

/* The largest size, 16600, is also that of the callers' buffers, so a larger layout needs both
   changed. Zero marks an unknown code, which the callers refuse like -1. */
static int record_size(int code) {
    switch (code) {
    case 3: return 16600;
    case 4: return 216;
    case 5: return 480;
    case 6: return 3360;
    }
    return 0;
}

/* Codes other than 5 and 6 get the compact offsets. The result is -1 for a field the layout lacks,
   so test it before adding it to a pointer. */
static int offset_of(const struct field *f, int code) {
    return code == 6 ? f->full : code == 5 ? f->analytic : f->compact;
}

/* Uses the host's local time zone, so the same file can give different text on differently
   configured machines. */
static void convert_date(long long seconds, char *out) {
    time_t t = (time_t)seconds;
    struct tm tm;
    localtime_r(&t, &tm);
    sprintf(out, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
            tm.tm_min, tm.tm_sec);
}

/* Stops at a zero byte or at `width`, so a completely filled field needs no terminator. `out` must
   hold `width` + 1 bytes: 257 for the widest field, within the callers' 260. */
static void get_text(const unsigned char *at, int width, char *out) {
    int n = 0;
    while (n < width && at[n]) {
        out[n] = (char)at[n];
        n++;
    }
    out[n] = 0;
}

/* A control byte can grow to six characters, so 256 bytes may need 1537 with the terminator, which
   fits the 2048 in naive_json. Bytes from 0x80 up are copied unchanged. */
static void json_escape(const char *in, char *out) {
    for (; *in; in++) {
        unsigned char c = (unsigned char)*in;
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = (char)c;
        } else if (c == '\n') {
            *out++ = '\\';
            *out++ = 'n';
        } else if (c == '\t') {
            *out++ = '\\';
            *out++ = 't';
        } else if (c == '\r') {
            *out++ = '\\';
            *out++ = 'r';
        } else if (c < 0x20) {
            out += sprintf(out, "\\u%04x", c);
        } else {
            *out++ = (char)c;
        }
    }
    *out = 0;
}

/* Leaves the stream at byte 4, where the first record begins. `code` is set only when the header
   is accepted, so check the result first. */
static int open_file(FILE *in, int *code) {
    unsigned char header[4];
    if (fread(header, 4, 1, in) != 1 || header[0] != 'K' || header[1] != 'W') {
        return -1;
    }
    *code = header[2];
    return record_size(*code);
}

long naive_json(FILE *in, FILE *out) {
    int code;
    int size = open_file(in, &code);
    unsigned char record[16600];
    char text[260], value[2048];
    long n = 0;
    if (size <= 0) {
        return -1;
    }
    fprintf(out, "[\n");
    /* Asks for one item of `size` bytes, so a partial record at the end counts as none and ends
       the loop. */
    while (fread(record, size, 1, in) == 1) {
        /* With code 3 the flow data starts 8192 bytes into each record and follows the compact
           offsets. */
        const unsigned char *r = code == 3 ? record + 8192 : record;
        size_t i;
        uint32_t u32;
        uint16_t u16;
        if (n > 0) {
            fprintf(out, "\t,\n");
        }
        fprintf(out, "\t{\n");
        fprintf(out, "\t\t\"FlowRecord\": {\n");
        for (i = 0; i < sizeof json_fields / sizeof json_fields[0]; i++) {
            const struct field *f = &json_fields[i];
            int off = offset_of(f, code == 3 ? 4 : code);
            value[0] = 0;
            if (off >= 0) {
                const unsigned char *p = r + off;
                switch (f->kind) {
                case U8: sprintf(value, "%u", p[0]); break;
                case U16: memcpy(&u16, p, 2); sprintf(value, "%u", ntohs(u16)); break;
                case U16LE: memcpy(&u16, p, 2); sprintf(value, "%u", u16); break;
                case U32: memcpy(&u32, p, 4); sprintf(value, "%u", ntohl(u32)); break;
                case U32LE: memcpy(&u32, p, 4); sprintf(value, "%u", u32); break;
                /* Signed here, so a stored 0xFFFFFFFF becomes one second before the 1970 epoch;
                   csv_date takes the same bits as unsigned. */
                case TIME: memcpy(&u32, p, 4); convert_date((int32_t)ntohl(u32), value); break;
                case ID: {
                    uint32_t hi, lo;
                    memcpy(&hi, p, 4);
                    memcpy(&lo, p + 4, 4);
                    /* The high word comes first: words 1 and 2 give 4294967298. The result is
                       signed here but unsigned in naive_csv. */
                    sprintf(value, "%lld", (long long)(((uint64_t)ntohl(hi) << 32) | ntohl(lo)));
                    break;
                }
                case TEXT: get_text(p, f->width, text); json_escape(text, value); break;
                }
            } else if (f->kind == TIME) {
                /* A key the layout lacks is still written: times as the epoch in local time,
                   numbers as "0", text as the empty string set above. */
                convert_date(0, value);
            } else if (f->kind != TEXT) {
                strcpy(value, "0");
            }
            if (i + 1 < sizeof json_fields / sizeof json_fields[0]) {
                fprintf(out, "\t\t\t\"%s\" : \"%s\",\n", f->key, value);
            } else {
                fprintf(out, "\t\t\t\"%s\" : \"%s\"\n", f->key, value);
            }
        }
        fprintf(out, "\t\t}\n");
        fprintf(out, "\t}\n");
        n++;
    }
    fprintf(out, "]\n");
    return n;
}

static const char *categories[] = {"UNCLASSIFIED", "VPN", "MAIL", "WEB", "MANAGEMENT", "DATA STORAGE",
                                   "AUTHENTICATION", "NETWORK OPERATION", "SYSTEMS OPERATION", "P2P",
                                   "VOICE/VIDEO", "PRINTING", "NETWORK TUNNEL", "DATABASE", "SOCIAL",
                                   "UNCLASSIFIED", "UNWANTED", "TRADING", "AUTOMATION"};

/* The value is matched whole, not bit by bit, so a combination such as 3 gives the unknown text. */
static const char *direction(unsigned code) {
    switch (code) {
    case 1: return "FLOW_INTERNET_TO_INTERNAL";
    case 2: return "FLOW_INTERNAL_TO_INTERNET";
    case 4: return "FLOW_INTERNET_TO_INTERNET";
    case 8: return "FLOW_INTERNAL_TO_INTERNAL";
    case 16: return "FLOW_INTERNAL_TO_UNKNOWN";
    case 32: return "FLOW_INTERNET_TO_UNKNOWN";
    }
    return "FLOW_UNKNOWN_DIRECTION";
}

/* Doubles each quote, so a"b becomes a""b; 256 quotes need 513 bytes, within `quoted`. The last
   column passes a line end as `sep` to finish the row. */
static void csv_text(FILE *out, const unsigned char *at, int width, const char *sep) {
    char text[260], quoted[520], *q = quoted;
    int i;
    get_text(at, width, text);
    for (i = 0; text[i]; i++) {
        if (text[i] == '"') {
            *q++ = '"';
        }
        *q++ = text[i];
    }
    *q = 0;
    fprintf(out, "\"%s\"%s", quoted, sep);
}

static uint32_t be32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

static unsigned be16(const unsigned char *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return ntohs(v);
}

static void csv_date(FILE *out, uint32_t t) {
    char date[64];
    convert_date((long long)t, date);
    fprintf(out, "\"%s\",", date);
}

long naive_csv(FILE *in, FILE *out) {
    int code;
    int size = open_file(in, &code);
    unsigned char record[16600];
    long n = 0;
    int all;
    if (size <= 0) {
        return -1;
    }
    /* Codes 5 and 6 have extra columns. The heading and the rows must test this flag at the same
       places, or values would stand under the wrong names. */
    all = code >= 5;
    fprintf(out, "\"FLOWID\",\"IP_Version\",\"Netflow_Version\",\"IP_SRC_FLOWEXPORTER\",\"FLOW_DATE_RECEIVED\",");
    if (all) {
        fprintf(out, "\"FLOWSEQUENCE\",");
    }
    fprintf(out, "\"IP_PROTOCOL\",\"FLOW_START_DATE\",\"FLOW_END_DATE\",\"FLOW_BYTE_DELTA_COUNT\","
                 "\"FLOW_PACKET_DELTA_COUNT\",\"IP_CLASSOFSERVICE\",\"TCP_CONTROL_BITS\",");
    if (all) {
        fprintf(out, "\"IP_FLOW_DIRECTION\",\"NPAR\",\"CATEGORY\",");
    }
    fprintf(out, "\"SRC_PORT\",\"DST_PORT\",\"SRC_ADDRESS\",\"DST_ADDRESS\",\"NEXTHOP_ADDRESS\"\n");
    while (fread(record, size, 1, in) == 1) {
        const unsigned char *r = code == 3 ? record + 8192 : record;
        int c = code == 3 ? 4 : code;
        const struct field *fs = json_fields;
        unsigned category;
        fprintf(out, "\"%llu\",", (unsigned long long)(((uint64_t)be32(r) << 32) | be32(r + 4)));
        fprintf(out, "\"%u\",", r[9]);
        fprintf(out, "\"%u\",", r[8]);
        csv_text(out, r + 10, 41, ",");
        csv_date(out, be32(r + 52));
        if (all) {
            fprintf(out, "\"%u\",", be32(r + 56));
        }
        /* These indexes follow the heading's column order, not the table's: protocol 7, start 21,
           end 22, bytes 5, packets 6. */
        fprintf(out, "\"%u\",", r[offset_of(&fs[7], c)]);
        csv_date(out, be32(r + offset_of(&fs[21], c)));
        csv_date(out, be32(r + offset_of(&fs[22], c)));
        fprintf(out, "\"%u\",", be32(r + offset_of(&fs[5], c)));
        fprintf(out, "\"%u\",", be32(r + offset_of(&fs[6], c)));
        fprintf(out, "\"%u\",", r[offset_of(&fs[8], c)]);
        fprintf(out, "\"%u\",", r[offset_of(&fs[9], c)]);
        if (all) {
            fprintf(out, "\"%s\",", direction(r[c == 6 ? 80 : 61]));
            csv_text(out, r + offset_of(&fs[23], c), 256, ",");
            category = r[60];
            /* The full layout accepts categories up to 14 and the analytic one up to 18, so 16
               prints "UNCLASSIFIED" in the first and "UNWANTED" in the second. The limit also
               keeps the index inside the 19 entries. */
            if (category > (c == 6 ? 14u : 18u)) {
                category = 0;
            }
            fprintf(out, "\"%s\",", categories[category]);
        }
        fprintf(out, "\"%u\",", be16(r + offset_of(&fs[10], c)));
        fprintf(out, "\"%u\",", be16(r + offset_of(&fs[14], c)));
        csv_text(out, r + offset_of(&fs[11], c), 41, ",");
        csv_text(out, r + offset_of(&fs[15], c), 41, ",");
        csv_text(out, r + offset_of(&fs[17], c), 41, "\n");
        n++;
    }
    return n;
}
