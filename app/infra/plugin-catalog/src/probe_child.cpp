#include "korvanel/plugin_catalog/probe_child.hpp"

#include "korvanel/plugin_catalog/probe_envelope.hpp"

#include "daw/plugin_api/plugin_json.hpp"
#include "daw/plugin_vst3/bundle_scan.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace korvanel::plugin_catalog {
namespace {

void write_line_to_stderr(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int run_probe_child(std::string_view bundle_path) {
    // A hanging plug-in must not outlive the scan that started it. The death
    // signal follows the spawning thread, which waits for this process.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return kProbeParentGone;
    // A closed output pipe is then a write error (74), not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    auto scanned = daw::plugin_vst3::scan_bundle(std::filesystem::path(std::string(bundle_path)));
    ProbeEnvelope envelope;
    if (scanned) {
        envelope.outcome.plugins = std::move(*scanned);
    } else {
        envelope.outcome.plugins = std::unexpected(scanned.error().display());
    }

    std::string line = "\n";
    json::JsonWriter writer = json::JsonWriter::compact(line);
    writer.value(envelope);
    if (auto encoded = writer.finish(); !encoded) {
        write_line_to_stderr("[plugin-scan-probe] encode envelope failed: " + encoded.error().display() + "\n");
        return kProbeEncodeFailed;
    }
    line += '\n';

    // The plug-in may have left bytes in the stream's buffer; they go first,
    // and the leading line break ends their line.
    ::flockfile(stdout);
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    const bool flushed = std::fflush(stdout) == 0;
    ::funlockfile(stdout);
    if (!written || !flushed) {
        write_line_to_stderr("[plugin-scan-probe] write envelope failed\n");
        return kProbeWriteFailed;
    }
    return kProbeEnvelopeWritten;
}

} // namespace korvanel::plugin_catalog
