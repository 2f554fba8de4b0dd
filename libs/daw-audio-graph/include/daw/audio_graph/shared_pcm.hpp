#pragma once
// Decoded clip audio as the sources hold it: an immutable, reference-counted
// vector of interleaved stereo floats already at the engine sample rate. Many
// sources and the decoded-audio cache read it at once; nobody writes it, and the
// audio thread never drops the last reference.

#include <memory>
#include <vector>

namespace daw::audio_graph {

using SharedPcm = std::shared_ptr<const std::vector<float>>;

} // namespace daw::audio_graph
