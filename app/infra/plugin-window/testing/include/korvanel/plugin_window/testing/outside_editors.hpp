#pragma once
// The plug-ins with editors that were built outside the project (VSTGUI
// editors over the public SDKs), where their bundles lie, and the picture
// each bundle ships as its editor's background, read with libpng, for tests
// that look for it in an editor window. Test support; any thread.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace korvanel::plugin_window::testing {

struct OutsideEditor {
    const char* name;      // for test names
    const char* bundle;    // folder name under the outside bundles' folder
    const char* class_id;  // the class with the editor
    std::uint32_t width;   // the editor's size at one pixel to the unit
    std::uint32_t height;
};

// For test names and messages.
inline void PrintTo(const OutsideEditor& editor, std::ostream* out) { *out << editor.name; }

inline constexpr OutsideEditor kAGainEditor{"AGain", "again.vst3", "84E8DE5F92554F5396FAE4133C935A18", 350, 120};
inline constexpr OutsideEditor kNoteExpressionSynthEditor{"NoteExpressionSynth", "note-expression-synth.vst3",
                                                          "41466D9BB0654576B641098F686371B3", 380, 420};

[[nodiscard]] std::filesystem::path outside_bundles_folder();
[[nodiscard]] std::filesystem::path outside_bundle(const OutsideEditor& editor);

// An image as 0xRRGGBB pixels, row by row.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// The bundle's Contents/Resources/background.png; empty when it cannot be read.
[[nodiscard]] Picture background_picture(const OutsideEditor& editor);

// The share of the pixels of `shown` (`width` wide) that match the picture at
// the same place within `tolerance` per channel, over the area both cover.
[[nodiscard]] double share_matching(const std::vector<std::uint32_t>& shown, std::uint32_t width,
                                    const Picture& picture, int tolerance = 6);

} // namespace korvanel::plugin_window::testing
