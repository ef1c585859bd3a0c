// Fuzz target of the .reg text reader: any input parses without a fault, every reported
// operation is well formed, and every value it reads is written and read back unchanged.
#include "platform/RegText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace platform::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RegParse parse = ParseRegText(text);
    if (!parse.headerOk && (!parse.ops.empty() || !parse.badLines.empty()))
        std::abort();
    for (const RegOp& op : parse.ops) {
        std::vector<std::string_view> names;
        if (RootName(op.root).empty() || !SplitKeyPath(op.path, names) || op.data.size() > kMaxValueSize)
            std::abort();
        if (op.kind != RegOp::SetValue)
            continue;
        std::string line = "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n";
        AppendValueLine(line, op.name, op.type, op.data, RegStyle::Lossless, "\n");
        const RegParse again = ParseRegText(line);
        if (!again.badLines.empty() || again.ops.size() != 2)
            std::abort();
        const RegOp& back = again.ops[1];
        if (back.name != op.name || back.type != op.type || back.data != op.data)
            std::abort();
    }
    return 0;
}
