/*
 * Replaces tempos and time signatures that cannot be played and returns a diagnostic for each
 * change. Points in the two maps are removed first; the project-wide value, if it is bad too, is
 * then taken from the earliest point left. That order matters, because the replacement must not
 * come from a point that is about to go.
 */
#include "korvanel/project/document_tempo_repair.hpp"

#include "korvanel/project/playable_limits.hpp"

#include "daw/core/number_display.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace korvanel::project {
namespace {

using Code = ProjectMigrationDiagnosticCode;
using daw::core::display_number;

constexpr float fallback_bpm = 120.0F; // a new project's tempo

ProjectMigrationDiagnostic timing_report(Code code, std::string message) {
    return diagnostic(code, ProjectMigrationDiagnosticScope::Project, std::nullopt, std::nullopt, std::move(message));
}

std::string signature_text(std::uint32_t numerator, std::uint32_t denominator) {
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// The point normalising puts first: the earliest, the later one of two at the
// same place. Null for an empty list.
template <class Point, class Place>
const Point* first_after_normalising(const std::vector<Point>& points, Place place) {
    const Point* first = nullptr;
    for (const Point& point : points) {
        // Equal places also replace the earlier find, so with points at beats 4, 0 and 0 the third
        // one wins. The result points into the list and is valid only until the list changes.
        if (first == nullptr || !(place(*first) < place(point))) first = &point;
    }
    return first;
}

void remove_unplayable_tempo_points(std::vector<TempoPoint>& points, std::vector<ProjectMigrationDiagnostic>& out) {
    // The predicate runs once for each point, so a removed point gives exactly one diagnostic.
    std::erase_if(points, [&](const TempoPoint& point) {
        const std::string where = "tempo map point at beat " + display_number(point.beat);
        // The finite test also catches NaN and infinity. A point that fails here is not tested for
        // its tempo, so it is reported once even if both values are bad.
        if (!(std::isfinite(point.beat) && point.beat >= 0.0)) {
            out.push_back(timing_report(Code::TempoOutOfRange, where + " lies before the start; it was removed"));
            return true;
        }
        if (is_playable_bpm(point.bpm)) return false;
        out.push_back(timing_report(Code::TempoOutOfRange, where + " has " + display_number(point.bpm) +
                                                               " BPM, outside 1 to 960 BPM; it was removed"));
        return true;
    });
}

void remove_zero_signature_points(std::vector<TimeSignaturePoint>& points,
                                  std::vector<ProjectMigrationDiagnostic>& out) {
    std::erase_if(points, [&](const TimeSignaturePoint& point) {
        // Only a zero part is refused; an unusual signature such as 7/3 stays.
        if (point.numerator != 0 && point.denominator != 0) return false;
        out.push_back(timing_report(Code::InvalidTimeSignature,
                                    "time signature point at bar " + std::to_string(point.bar) + " is " +
                                        signature_text(point.numerator, point.denominator) +
                                        ", with a zero part; it was removed"));
        return true;
    });
}

} // namespace

std::vector<ProjectMigrationDiagnostic> repair_unplayable_tempos(ProjectModel& model) {
    std::vector<ProjectMigrationDiagnostic> found;
    remove_unplayable_tempo_points(model.tempo_map, found);
    if (!is_playable_bpm(model.bpm)) {
        // With a project tempo of 0 and points of 140 BPM at beat 8 and 90 BPM at beat 0, the
        // tempo becomes 90. If no point is left, it becomes 120.
        const TempoPoint* first = first_after_normalising(model.tempo_map, [](const TempoPoint& p) { return p.beat; });
        // Points in range fit a float.
        const float now = first != nullptr ? static_cast<float>(first->bpm) : fallback_bpm;
        found.push_back(timing_report(Code::TempoOutOfRange, "project tempo " + display_number(model.bpm) +
                                                                 " BPM is outside 1 to 960 BPM; it is now " +
                                                                 display_number(now) + " BPM"));
        // Stored only now, since the message above still reads the old tempo.
        model.bpm = now;
    }
    remove_zero_signature_points(model.time_signature_map, found);
    // Copied because the model's signature is replaced before the message quotes the old one.
    const TimeSignature written = model.time_signature;
    if (written.numerator == 0 || written.denominator == 0) {
        const TimeSignaturePoint* first =
            first_after_normalising(model.time_signature_map, [](const TimeSignaturePoint& p) { return p.bar; });
        // A written 0/4 with a 3/4 point at bar 0 becomes 3/4; without points the defaults of
        // TimeSignature apply.
        model.time_signature = first != nullptr
                                   ? TimeSignature{.numerator = first->numerator, .denominator = first->denominator}
                                   : TimeSignature{};
        const TimeSignature& now = model.time_signature;
        std::string message = "project time signature " + signature_text(written.numerator, written.denominator);
        message += " has a zero part; it is now " + signature_text(now.numerator, now.denominator);
        found.push_back(timing_report(Code::InvalidTimeSignature, std::move(message)));
    }
    return found;
}

} // namespace korvanel::project
