#include "store.h"

#include "console.h"

namespace pumper {

std::string DescribeFailure(const Failure& failure) {
    std::string text = "An exception of type " + failure.kind + " occurred. Arguments:\n[";
    for (std::size_t i = 0; i < failure.arguments.size(); ++i) {
        text += i == 0 ? "'" : ", '";
        text += failure.arguments[i];
        text += "'";
    }
    return text + "]";
}

bool BeginBrick(std::ostream& out, std::string_view processing, std::string_view zeroRecords,
                const std::filesystem::path& brick) {
    Say(out, std::string(processing) + brick.string());
    std::error_code ec;
    if (std::filesystem::file_size(brick, ec) != 0 || ec) {
        return true;
    }
    Say(out, std::string(zeroRecords) + brick.string());
    RemoveBrick(out, brick);
    return false;
}

}  // namespace pumper
