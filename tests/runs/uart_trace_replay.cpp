// Replays inputs of the `uart_interrupt` fuzz target with the machine trace
// on, one trace file per input, named as the input: every register access
// with its value, every interrupt taken and every byte on the line, in order
// and at its machine time. Two builds that write the same traces for the
// same inputs hold the same conversation between the driver and the UART
// model (tools/uart_trace_compare.sh).
//
// Usage: uart_trace_replay OUT_DIR INPUT...   (OUT_DIR an absolute path: the
// target works in a scratch folder of its own)
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/board/clock.h"
#include "pc/board/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s /OUT_DIR INPUT...\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string path = argv[i];
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::string error;
        if (!pc::StartTrace((outDir + "/" + name).c_str(), &pc::MachineMicros, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        pc::StopTrace();
    }
    return 0;
}
