#pragma once

#include <QList>
#include <QString>

#include "tools/update-server/report_store.h"

namespace updateserver {

// Starts per hour as stacked bars (successes below, failures on top) in an inline SVG, with axis
// labels, a legend and a tooltip per bar. Hours missing from the list are drawn as empty; the span
// runs from the first hour to the last. Pure function of its input: the same data gives the same
// bytes.
QString hourlyChartSvg(const QList<HourlyStarts>& hours);

}  // namespace updateserver
