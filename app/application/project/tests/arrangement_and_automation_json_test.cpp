// Arrangements, their per-track entries and automation clips: defaults, the
// order and omission rules of both forms, the array forms and the error texts.

#include "korvanel/project/arrangement.hpp"
#include "korvanel/project/automation_clip.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// In the array form the places are id, name, target, startBeat, lengthBeats, points and laneId.
// Optional places at the end may be left off, but a gap in the middle needs null, as for the name.
// Six elements are therefore enough, while five lack the required points and give the error that
// names the struct. Too many elements give a different text, without the struct name: eight
// against "7 elements in sequence". The same two texts apply to the nested target and point
// arrays.
TEST(AutomationClipJson, ReadAndWrittenBack) {
    const Case cases[] = {
        // Keys in any order come back in declaration order; integers become floats.
        {R"({"points":[{"value":1,"beat":2,"curve":"exp"},{"beat":1,"value":0.25}],"laneId":"lane-1",)"
         R"("target":{"kind":"gain","trackId":"t"},"id":"c","lengthBeats":8,"startBeat":4})",
         R"({"id":"c","target":{"trackId":"t","kind":"gain"},"startBeat":4.0,"lengthBeats":8.0,)"
         R"("points":[{"beat":2.0,"value":1.0,"curve":"exp"},{"beat":1.0,"value":0.25}],"laneId":"lane-1"})"},
        // Null optionals are absent; an empty curve is a present curve; out-of-range values are kept.
        {R"({"id":"c","name":null,"laneId":null,"target":{"trackId":"t","kind":"Gain"},"startBeat":-1,)"
         R"("lengthBeats":0,"points":[{"beat":-3,"value":7.5,"curve":""}]})",
         R"({"id":"c","target":{"trackId":"t","kind":"Gain"},"startBeat":-1.0,"lengthBeats":0.0,)"
         R"("points":[{"beat":-3.0,"value":7.5,"curve":""}]})"},
        {R"({"id":"c","name":"","target":{"trackId":"t","kind":"midiCc","ccNumber":255,"channel":0,)"
         R"("pluginInstanceId":"p","paramId":4294967295,"label":"L"},"startBeat":0,"lengthBeats":1,"points":[]})",
         R"({"id":"c","name":"","target":{"trackId":"t","kind":"midiCc","ccNumber":255,"channel":0,)"
         R"("pluginInstanceId":"p","paramId":4294967295,"label":"L"},"startBeat":0.0,"lengthBeats":1.0,"points":[]})"},
        // Array forms: the name in second place, the lane id left off at the end.
        {R"(["c",null,["t","pan"],0,2,[[0,0.5],[1,1,"hold"]]])",
         R"({"id":"c","target":{"trackId":"t","kind":"pan"},"startBeat":0.0,"lengthBeats":2.0,)"
         R"("points":[{"beat":0.0,"value":0.5},{"beat":1.0,"value":1.0,"curve":"hold"}]})"},
        {R"(["c",null,["t","pan"],0,2])", "invalid length 5, expected struct AutomationClip with 7 elements"},
        {R"(["c",null,["t","pan"],0,2,[],null,1])", "invalid length 8, expected 7 elements in sequence"},
        {R"({"id":"c","target":["t"],"startBeat":0,"lengthBeats":1,"points":[]})",
         "invalid length 1, expected struct AutomationTarget with 7 elements"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k"},"startBeat":0,"lengthBeats":1,"points":[[0]]})",
         "invalid length 1, expected struct AutomationPoint with 3 elements"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k"},"startBeat":0,"lengthBeats":1,"points":[[0,1,null,2]]})",
         "invalid length 4, expected 3 elements in sequence"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k"},"startBeat":0,"lengthBeats":1})", "missing field `points`"},
        {R"({"id":"c","startBeat":0,"lengthBeats":1,"points":[]})", "missing field `target`"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k"},"startBeat":null,"lengthBeats":1,"points":[]})",
         "invalid type: null, expected f64"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k"},"startBeat":0,"lengthBeats":1,)"
         R"("points":[{"beat":0,"value":"1"}]})",
         R"(invalid type: string "1", expected f64)"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k","ccNumber":256},"startBeat":0,"lengthBeats":1,"points":[]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k","paramId":1.5},"startBeat":0,"lengthBeats":1,"points":[]})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"id":"c","target":{"trackId":"t","kind":"k"},"startBeat":0,"lengthBeats":1,"points":[{"value":1}]})",
         "missing field `beat`"},
        {R"("c")", R"(invalid type: string "c", expected struct AutomationClip)"},
    };
    // The reader checks types and number widths, not musical meaning. Points stay in the order
    // given, as beat 2 before beat 1 in the first row, and a ccNumber of 255 passes because it
    // fits eight bits, while 256 is refused. A paramId of 4294967295 is the largest that fits its
    // 32 bits.
    check_cases<AutomationClip>(cases);
}

TEST(AutomationClipJson, EqualityComparesEveryFieldAndNeverMatchesNaN) {
    // The one point has no curve, so the copies below can differ from it in a single member at a
    // time.
    const AutomationClip clip{.id = "c", .target = {.track_id = "t", .kind = "gain"}, .points = {{.beat = 0.0}}};
    AutomationClip other = clip;
    EXPECT_EQ(clip, other);
    // An empty curve and an absent one are different values, in line with the reader and writer,
    // which keep an empty curve as a present member.
    other.points[0].curve = "";
    EXPECT_NE(clip, other);
    AutomationClip with_nan = clip;
    with_nan.points[0].value = std::numeric_limits<double>::quiet_NaN();
    // NaN compares unequal to itself, so a clip holding one differs even from itself. Code that
    // uses equality to detect changes would see such a clip as changed at each comparison.
    EXPECT_NE(with_nan, with_nan);
}

// The kind may be a plain name or an object with that name as its single key and null or {} as its
// payload; it is written back as the plain name in either case. Unknown members such as clips are
// dropped here. An empty clipsByTrack is still written, whereas empty lists inside one of its
// entries are left out. A loop that ends before it starts, 8 to 4, and a lengthBars of 0 are kept
// as read.
TEST(ArrangementJson, ReadAndWrittenBack) {
    const Case cases[] = {
        {R"({"kind":"main","name":"Main","id":"arr-main"})",
         R"({"id":"arr-main","name":"Main","kind":"main","clipsByTrack":[]})"},
        {R"({"id":"a","name":"B","kind":{"scratch":null},"loopRange":null,"lengthBars":null,"clips":[1]})",
         R"({"id":"a","name":"B","kind":"scratch","clipsByTrack":[]})"},
        {R"({"id":"a","name":"B","kind":{"main":{}},"lengthBars":0,)"
         R"("loopRange":{"startBeat":8,"endBeat":4,"enabled":true}})",
         R"({"id":"a","name":"B","kind":"main","clipsByTrack":[],)"
         R"("loopRange":{"startBeat":8.0,"endBeat":4.0,"enabled":true},"lengthBars":0})"},
        // Entries: empty lists are left out, duplicate track ids are kept in order.
        {R"({"id":"a","name":"","kind":"main","clipsByTrack":[{"trackId":"t","midiClips":[]},{"trackId":"t"},)"
         R"(["u",[],[],[{"id":"x","target":["u","gain"],"startBeat":0,"lengthBeats":1,"points":[]}]]]})",
         R"({"id":"a","name":"","kind":"main","clipsByTrack":[{"trackId":"t"},{"trackId":"t"},)"
         R"({"trackId":"u","automationClips":[{"id":"x","target":{"trackId":"u","kind":"gain"},)"
         R"("startBeat":0.0,"lengthBeats":1.0,"points":[]}]}]})"},
        {R"(["a","n","scratch"])", R"({"id":"a","name":"n","kind":"scratch","clipsByTrack":[]})"},
        {R"(["a","n"])", "invalid length 2, expected struct Arrangement with 6 elements"},
        {R"(["a","n","main",[],null,1,2])", "invalid length 7, expected 6 elements in sequence"},
        {R"({"id":"a","name":"n"})", "missing field `kind`"},
        {R"({"id":"a","name":"n","kind":"Main"})", "unknown variant `Main`, expected `main` or `scratch`"},
        {R"({"id":"a","name":"n","kind":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"id":"a","name":"n","kind":{"main":null,"scratch":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"id":"a","name":"n","kind":{"main":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"id":"a","name":"n","kind":"main","loopRange":{"startBeat":0,"endBeat":16}})",
         "missing field `enabled`"},
        {R"({"id":"a","name":"n","kind":"main","loopRange":{"startBeat":0,"endBeat":16,"enabled":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"id":"a","name":"n","kind":"main","loopRange":[0,16]})",
         "invalid length 2, expected struct ArrangementLoopRange with 3 elements"},
        {R"({"id":"a","name":"n","kind":"main","lengthBars":2.5})",
         "invalid type: floating point `2.5`, expected u32"},
        {R"({"id":"a","name":"n","kind":"main","lengthBars":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"id":"a","name":"n","kind":"main","clipsByTrack":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"a","name":"n","kind":"main","clipsByTrack":[{"midiClips":[]}]})", "missing field `trackId`"},
        {R"({"id":"a","name":"n","kind":"main","clipsByTrack":[[]]})",
         "invalid length 0, expected struct ArrangementClipsForTrack with 5 elements"},
        {R"({"id":"a","name":"n","kind":"main","clipsByTrack":[["t",[],[],[],[],1]]})",
         "invalid length 6, expected 5 elements in sequence"},
        {R"({"id":"a","name":"n","kind":"main","clipsByTrack":[7]})",
         "invalid type: integer `7`, expected struct ArrangementClipsForTrack"},
        {R"(null)", "invalid type: null, expected struct Arrangement"},
    };
    // Only id, name and kind are required, which is why the array form passes with three elements
    // and fails with two. Leaving out clipsByTrack gives an empty list, but an explicit null is
    // refused, unlike loopRange and lengthBars, where null means absent. In an entry's array form
    // the fourth place holds the automation clips, so the row with "u" must pass two empty lists
    // before it. An entry may have at most five elements, and an empty one fails because trackId
    // is missing.
    check_cases<Arrangement>(cases);
}

// The table above accepts {"main":{}} as a kind. Reading the same type with testing::argument must
// refuse that empty-object payload, so the two ways of reading have to stay distinct. If the
// argument reader became as lenient as the project reader, this test would be the one here to
// notice.
TEST(ArrangementJson, KindObjectWithEmptyPayloadOnlyInsideAProject) {
    EXPECT_EQ(testing::read_text<Arrangement>(R"({"id":"a","name":"n","kind":{"scratch":{}}})", testing::argument)
                  .error()
                  .display(),
              "invalid type: map, expected unit");
}

} // namespace
} // namespace korvanel::project
