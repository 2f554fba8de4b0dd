#include "daw/scheduler/cc_curve_expansion.hpp"

namespace daw::scheduler {

double shape_cc_fraction(core::CcCurveKind curve, double h) noexcept {
    constexpr double kExponent = 2.7;
    switch (curve) {
    case core::CcCurveKind::Exp: return h <= 0.0 ? 0.0 : std::pow(h, kExponent);
    case core::CcCurveKind::ExpInv: return h >= 1.0 ? 1.0 : 1.0 - std::pow(1.0 - h, kExponent);
    case core::CcCurveKind::Scurve: return h * h * (3.0 - 2.0 * h);
    case core::CcCurveKind::Linear:
    case core::CcCurveKind::Hold: break;
    }
    return h;
}

} // namespace daw::scheduler
