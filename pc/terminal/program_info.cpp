#include "pc/terminal/program_info.h"

#include <cstdio>

#include "package_info.h"

namespace pc {

const std::string_view kPackageTitle = "Night Harbour doors";
const std::string_view kPackageVersion = kBuildVersion;

std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view name, std::string_view help) {
    if (argc != 2) return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") {
        std::fwrite(help.data(), 1, help.size(), stdout);
    } else if (option == "--version") {
        std::printf("%.*s (%.*s) %.*s\n", static_cast<int>(name.size()), name.data(),
                    static_cast<int>(kPackageTitle.size()), kPackageTitle.data(),
                    static_cast<int>(kPackageVersion.size()), kPackageVersion.data());
    } else {
        return std::nullopt;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace pc
