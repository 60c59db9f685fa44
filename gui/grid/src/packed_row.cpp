/*
 * Packs a row of cells into one exactly sized block of bytes and reads them back. The constructor
 * measures the row with PackedSize, allocates once and has a Writer fill the block; Size, At and
 * Unpack start a Reader at its beginning, since cells vary in length and no offsets are stored.
 * PackedSize, Writer and Reader each spell out the same layout and must change together. A row of
 * 300 and "abc" takes 9 bytes: 1 for the count, 3 for the number and 5 for the text.
 */
#include "orvaneui/packed_row.h"

#include <QTimeZone>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvaneui {

namespace {

// A cell is a tag, then its value. Whole numbers keep only the bytes their
// value needs (most counts fit in two or three); texts of ISO-8859-1
// characters, nearly all of them, keep a byte per character. Values are kept
// in the machine's byte order: packed rows never leave the process.
static_assert(std::endian::native == std::endian::little);

// The values 1 to 8 double as byte counts, so a new tag has to stay outside that range.
enum Tag : unsigned char {
    kEmpty = 0,
    // 1..8: a whole number in that many bytes, sign-extended
    kFraction = 9,
    kLatin1Text = 10,
    kUtf16Text = 11,
    kInvalidDate = 12,
    kLocalDate = 13,   // milliseconds since the epoch (8 bytes)
    kUtcDate = 14,     // as kLocalDate
    kOffsetDate = 15,  // as kLocalDate, then the offset from UTC in seconds (4)
    kZoneDate = 16,    // as kLocalDate, then the time zone's name as a text's length and bytes
};

bool IsWholeTag(unsigned char tag) {
    return tag >= 1 && tag <= 8;
}

// Finds the fewest bytes whose top bit still shows the sign. 127 fits in one byte, 128 needs two
// because its top bit would read back as a minus, and -128 fits in one. Negative values are
// inverted first, so one test for leftover high bits serves both signs.
std::size_t WholeBytes(std::int64_t value) {
    std::size_t n = 1;
    while (n < 8) {
        const int bits = static_cast<int>(8 * n);
        const std::int64_t low = value >= 0 ? value >> (bits - 1) : ~value >> (bits - 1);
        if (low == 0) {
            break;
        }
        ++n;
    }
    return n;
}

// Counts the bytes Writer::Length writes at seven bits each: 0 to 127 take one, 128 takes two.
std::size_t LengthBytes(std::size_t length) {
    std::size_t n = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++n;
    }
    return n;
}

bool IsLatin1(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) {
            return false;
        }
    }
    return true;
}

// Must equal the number of bytes Writer::Put writes for the same cell, because the block has no
// spare room.
std::size_t PackedSize(const Cell& cell) {
    switch (cell.index()) {
        case 1:
            return 1 + WholeBytes(std::get<std::int64_t>(cell));
        case 2:
            return 1 + sizeof(double);
        case 3: {
            const QString& text = std::get<QString>(cell);
            // Counts UTF-16 units, not bytes: a text of two units with one above 0xFF takes 1 + 1
            // + 4 bytes.
            const auto length = static_cast<std::size_t>(text.size());
            return 1 + LengthBytes(length) + (IsLatin1(text) ? length : 2 * length);
        }
        case 4: {
            const QDateTime& date = std::get<QDateTime>(cell);
            // An invalid date is packed as its tag alone, so its time zone isn't kept.
            if (!date.isValid()) {
                return 1;
            }
            switch (date.timeSpec()) {
                case Qt::LocalTime:
                case Qt::UTC:
                    return 1 + 8;
                case Qt::OffsetFromUTC:
                    return 1 + 8 + 4;
                case Qt::TimeZone: {
                    const std::size_t name = static_cast<std::size_t>(date.timeZone().id().size());
                    return 1 + 8 + LengthBytes(name) + name;
                }
            }
            return 1;
        }
        default:
            return 1;
    }
}

// Writes values one after another, moving at_ past each. The caller provides a block large enough
// for all of them.
class Writer {
  public:
    explicit Writer(unsigned char* at) : at_(at) {}

    void Byte(unsigned char value) { *at_++ = value; }
    void Length(std::size_t length) {
        // Stores the low seven bits first and sets the top bit while more bytes follow: 300
        // becomes 0xAC 0x02, which reads back as 44 + 2 * 128.
        while (length >= 0x80) {
            Byte(static_cast<unsigned char>(length | 0x80));
            length >>= 7;
        }
        Byte(static_cast<unsigned char>(length));
    }
    template <typename T>
    void Value(T value, std::size_t bytes = sizeof(T)) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(at_, &value, bytes);  // the low bytes, on a little-endian machine
        at_ += bytes;
    }
    void Put(const Cell& cell) {
        switch (cell.index()) {
            case 1: {
                const std::int64_t value = std::get<std::int64_t>(cell);
                const std::size_t bytes = WholeBytes(value);
                // The byte count itself is the tag: 300 is stored as 2, 0x2C, 0x01.
                Byte(static_cast<unsigned char>(bytes));
                Value(value, bytes);
                return;
            }
            case 2:
                Byte(kFraction);
                Value(std::get<double>(cell));
                return;
            case 3:
                Text(std::get<QString>(cell));
                return;
            case 4:
                Date(std::get<QDateTime>(cell));
                return;
            default:
                Byte(kEmpty);
                return;
        }
    }

  private:
    void Text(const QString& text) {
        const auto length = static_cast<std::size_t>(text.size());
        if (IsLatin1(text)) {
            Byte(kLatin1Text);
            Length(length);
            for (const QChar c : text) {
                // ISO-8859-1 codes equal the first 256 Unicode values, so after IsLatin1 the cast
                // loses nothing.
                Byte(static_cast<unsigned char>(c.unicode()));
            }
            return;
        }
        Byte(kUtf16Text);
        Length(length);
        std::memcpy(at_, text.utf16(), 2 * length);
        at_ += 2 * length;
    }
    // The point in time and how it is shown: a local time in the hour that
    // repeats when the clocks go back stays the one it was.
    void Date(const QDateTime& date) {
        if (!date.isValid()) {
            Byte(kInvalidDate);
            return;
        }
        const Qt::TimeSpec shown_as = date.timeSpec();
        Byte(shown_as == Qt::LocalTime       ? kLocalDate
             : shown_as == Qt::UTC           ? kUtcDate
             : shown_as == Qt::OffsetFromUTC ? kOffsetDate
                                             : kZoneDate);
        Value(static_cast<std::int64_t>(date.toMSecsSinceEpoch()));
        if (shown_as == Qt::OffsetFromUTC) {
            Value(static_cast<std::int32_t>(date.offsetFromUtc()));
        } else if (shown_as == Qt::TimeZone) {
            // Stores the zone's name and not its current offset, so the zone's clock changes come
            // back with the date.
            const QByteArray name = date.timeZone().id();
            Length(static_cast<std::size_t>(name.size()));
            std::memcpy(at_, name.constData(), static_cast<std::size_t>(name.size()));
            at_ += name.size();
        }
    }

  public:
    // Lets the constructor compare the bytes written with the bytes measured.
    const unsigned char* End() const { return at_; }

  private:
    unsigned char* at_;
};

// Knows its position but not the block's end, so callers read the cell count first and take or
// skip no more cells than that.
class Reader {
  public:
    explicit Reader(const unsigned char* at) : at_(at) {}

    std::size_t Length() {
        std::size_t length = 0;
        int shift = 0;
        for (;;) {
            const unsigned char byte = *at_++;
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return length;
            }
            shift += 7;
        }
    }
    // Steps over a cell without building its value, which spares At the strings and dates of the
    // columns before the one it wants.
    void Skip() {
        const unsigned char tag = *at_++;
        if (IsWholeTag(tag)) {
            at_ += tag;
            return;
        }
        switch (tag) {
            case kFraction:
                at_ += sizeof(double);
                return;
            case kLatin1Text:
                // The right side is evaluated first, so at_ already stands past the length bytes
                // when the text's size is added.
                at_ += Length();
                return;
            case kUtf16Text:
                at_ += 2 * Length();
                return;
            case kLocalDate:
            case kUtcDate:
                at_ += 8;
                return;
            case kOffsetDate:
                at_ += 8 + 4;
                return;
            case kZoneDate:
                at_ += 8;
                at_ += Length();
                return;
            // An empty cell and an invalid date have no bytes after the tag.
            default:
                return;
        }
    }
    Cell Take() {
        const unsigned char tag = *at_++;
        if (IsWholeTag(tag)) {
            const std::size_t bytes = tag;
            // Starts at zero because the copy fills just the low bytes.
            std::uint64_t bits = 0;
            std::memcpy(&bits, at_, bytes);
            at_ += bytes;
            // With tag 1 and byte 0x80, shifting left by 56 brings the byte's top bit to the sign
            // position, and shifting back gives -128.
            const int unused = static_cast<int>(64 - 8 * bytes);
            // Sign-extends the bytes kept.
            return static_cast<std::int64_t>(bits << unused) >> unused;
        }
        switch (tag) {
            case kFraction:
                return Value<double>();
            case kLatin1Text: {
                const std::size_t length = Length();
                const auto* chars = reinterpret_cast<const char*>(at_);
                at_ += length;
                return QString::fromLatin1(chars, static_cast<qsizetype>(length));
            }
            case kUtf16Text: {
                const std::size_t length = Length();
                QString text(static_cast<qsizetype>(length), Qt::Uninitialized);
                // Copied as bytes because the text may start at an odd address, where 16-bit units
                // can't be read directly.
                std::memcpy(text.data(), at_, 2 * length);
                at_ += 2 * length;
                return text;
            }
            case kInvalidDate:
                return QDateTime();
            case kLocalDate:
                return QDateTime::fromMSecsSinceEpoch(Value<std::int64_t>(), Qt::LocalTime);
            case kUtcDate:
                return QDateTime::fromMSecsSinceEpoch(Value<std::int64_t>(), Qt::UTC);
            case kOffsetDate: {
                // Read in a statement of its own: function arguments may be evaluated in any
                // order, and the offset lies behind the milliseconds.
                const auto msecs = Value<std::int64_t>();
                return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC,
                                                      Value<std::int32_t>());
            }
            case kZoneDate: {
                const auto msecs = Value<std::int64_t>();
                const std::size_t length = Length();
                const QByteArray name(reinterpret_cast<const char*>(at_),
                                      static_cast<qsizetype>(length));
                at_ += length;
                return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone(name));
            }
            default:
                return {};
        }
    }

  private:
    template <typename T>
    T Value() {
        T value;
        // Values lie at whatever address the previous cell ended, so they are copied out instead
        // of read through a cast pointer.
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

    const unsigned char* at_;
};

}  // namespace

PackedRow::PackedRow(const Row& row) {
    std::size_t size = LengthBytes(row.size());
    for (const Cell& cell : row) {
        size += PackedSize(cell);
    }
    // The block starts uninitialised, as the Writer fills each of its bytes.
    bytes_ = std::make_unique_for_overwrite<unsigned char[]>(size);
    Writer writer(bytes_.get());
    writer.Length(row.size());
    for (const Cell& cell : row) {
        writer.Put(cell);
    }
    // Where assertions are enabled, catches a layout changed in PackedSize or in Writer but not in
    // both.
    assert(writer.End() == bytes_.get() + size);
}

std::size_t PackedRow::Size() const {
    // A default-constructed row has no block and counts zero cells, like a row packed from an
    // empty Row, whose block holds just the count.
    return bytes_ ? Reader(bytes_.get()).Length() : 0;
}

// The cost grows with the column, since the cells before it are skipped one by one; for several
// cells of a row, Unpack reads them in one pass.
Cell PackedRow::At(std::size_t column) const {
    if (!bytes_) {
        return {};
    }
    Reader reader(bytes_.get());
    if (column >= reader.Length()) {
        return {};
    }
    for (std::size_t i = 0; i < column; ++i) {
        reader.Skip();
    }
    return reader.Take();
}

Row PackedRow::Unpack(std::size_t columns) const {
    // The row starts out with empty cells, so columns beyond the packed ones need no further step.
    Row row(columns);
    if (!bytes_) {
        return row;
    }
    Reader reader(bytes_.get());
    // Stops at the smaller count: packed cells past the requested columns are left unread.
    const std::size_t packed = std::min(reader.Length(), columns);
    for (std::size_t i = 0; i < packed; ++i) {
        row[i] = reader.Take();
    }
    return row;
}

}  // namespace orvaneui
