#pragma once
// The two recognition-server programs Talvex writes next to the Parakeet
// files and runs with Python: one for sherpa-onnx (an ONNX export of the
// model), one for NeMo with PyTorch. Both speak the line protocol of
// ParakeetServerClient.
#include <string_view>

namespace talvex::parakeet {

extern const std::string_view sherpaServerScript;
extern const std::string_view nemoServerScript;

// The file name of the script, the same for both variants.
inline constexpr std::string_view serverScriptName = "nemo_asr_server.py";

}  // namespace talvex::parakeet
