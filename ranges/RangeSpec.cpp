/*
 * Builds range records: the default constructor gives a record marked not valid, and the row
 * constructor derives the resolution and the printf formats from the full scale and the decimals.
 * Two free helpers give a range's scales with a null range or a 0 scale read as 1.
 */
#include "ranges/RangeSpec.h"

RangeSpec::RangeSpec()
    : overRangeLimit(0.0f), upRangeThreshold(0.0f), downRangeThreshold(0.0f),
      fullScale(0.0f), resolution(0.0f), valueFormat("%f"), reportFormat("%f"),
      perDivisionFormat(), unitLabel("invalid"), rangeLabel("invalid"),
      displayScale(1.0f), unitScale(1.0f), valid(false), decimals(0) {}

// Resolution is fullScale / 300000, e.g. a 30 G full scale gives 0.0001 G.
RangeSpec::RangeSpec(float overRangeLimit_, float upRangeThreshold_, float downRangeThreshold_,
                     float fullScale_, int decimals_, const std::string& reportFormat_,
                     const std::string& unitLabel_, const std::string& rangeLabel_,
                     float displayScale_, float unitScale_)
    : overRangeLimit(overRangeLimit_), upRangeThreshold(upRangeThreshold_),
      downRangeThreshold(downRangeThreshold_), fullScale(fullScale_),
      resolution(fullScale_ / 300000.0f), reportFormat(reportFormat_),
      unitLabel(unitLabel_), rangeLabel(rangeLabel_), displayScale(displayScale_),
      unitScale(unitScale_), valid(true), decimals(decimals_) {
    // Width is 6 - decimals: decimals 2 gives value format "%4.2f" and, with unit "G",
    // "%4.2fG/div".
    const std::string width = std::to_string(6 - decimals);
    valueFormat = "%" + width + "." + std::to_string(decimals) + "f";
    perDivisionFormat = "%" + width + ".2f" + unitLabel + "/div";
}

RangeSpec::~RangeSpec() = default;

namespace {
// A 0 scale becomes 1, so dividing a value by it never divides by zero.
float nonZero(float scale) { return scale != 0.0f ? scale : 1.0f; }
}  // namespace

float displayScaleOf(const RangeSpec* range) { return range ? nonZero(range->getDisplayScale()) : 1.0f; }
float unitScaleOf(const RangeSpec* range) { return range ? nonZero(range->getUnitScale()) : 1.0f; }
