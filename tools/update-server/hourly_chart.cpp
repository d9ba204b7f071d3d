/*
 * Builds the chart as one growing SVG string, after a first pass over the hours has fixed the
 * scales. That pass yields the time span, the tallest hour and the totals; from them come the
 * width of an hour's slot and the mapping from counts to heights, which the axes and bars share.
 * Elements are appended from back to front: legend, grid, time axis, then bars, so the bars cover
 * the grid lines. An empty list ends early with a message in place of the axes.
 */
#include "tools/update-server/hourly_chart.h"

#include <algorithm>

namespace updateserver {

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 280;
constexpr int kLeft = 56;
constexpr int kRight = 16;
constexpr int kTop = 44;
constexpr int kBottom = 40;
// The margins leave a plot of 960 - 56 - 16 = 888 by 280 - 44 - 40 = 196 units; the axis labels
// and the legend must fit in what was taken off.
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kPlotHeight = kHeight - kTop - kBottom;

QString px(double value) { return QString::number(value, 'f', 1); }

// The smallest of 1, 2, 5, 10, 20, 50 ... that splits `largest` into at most four steps.
int tickStep(int largest) {
  // For 23 the steps 1, 2 and 5 reach only 4, 8 and 20 in four steps, so the next scale gives 10,
  // which reaches 40.
  for (int scale = 1;; scale *= 10) {
    for (int step : {1, 2, 5}) {
      if (step * scale * 4 >= largest) return step * scale;
    }
  }
}

QString barTitle(const HourlyStarts& hour) {
  return QStringLiteral("%1 UTC: %2 succeeded, %3 failed")
      .arg(hour.hour.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:00")))
      .arg(hour.successes)
      .arg(hour.failures);
}

}  // namespace

QString hourlyChartSvg(const QList<HourlyStarts>& hours) {
  QString svg = QStringLiteral(
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" id=\"hourly-chart\" "
                    "width=\"%1\" "
                    "height=\"%2\" viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"Starts per hour "
                    "by outcome\" "
                    "font-family=\"sans-serif\" font-size=\"12\">\n")
                    .arg(kWidth)
                    .arg(kHeight);
  if (hours.isEmpty()) {
    svg += QStringLiteral(
               "<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" fill=\"#555\">No starts reported in "
               "this period</text>\n</svg>\n")
               .arg(kWidth / 2)
               .arg(kHeight / 2);
    return svg;
  }

  const QDateTime first = hours.first().hour.toUTC();
  // Starts at 1 so that a single hour still gets a slot and the division below never sees zero.
  qint64 span = 1;
  int largest = 0;
  int totalSuccesses = 0;
  int totalFailures = 0;
  for (const HourlyStarts& hour : hours) {
    // Counts both ends: hours 00:00 and 05:00 are 18000 seconds apart, which makes 5 + 1 = 6
    // slots.
    span = std::max(span, first.secsTo(hour.hour) / 3600 + 1);
    largest = std::max(largest, hour.successes + hour.failures);
    totalSuccesses += hour.successes;
    totalFailures += hour.failures;
  }
  // If every hour has zero starts the step is still 1, which keeps the rounding below from
  // dividing by zero.
  const int step = tickStep(std::max(largest, 1));
  // Rounds the tallest hour up to a whole step: 23 with step 10 gives 30. At least one step
  // remains, as yOf divides by it.
  const int top = std::max(step, (largest + step - 1) / step * step);
  const double slot = double(kPlotWidth) / double(span);
  // Bars take 80% of their slot, 29.6 of 37 units for a 24-hour span, but stay one unit wide when
  // the span grows past 710 hours.
  const double barWidth = std::max(1.0, slot * 0.8);
  // SVG counts y downwards, so zero maps to the bottom edge at 240 and the top value to 44.
  const auto yOf = [&](double value) { return kTop + kPlotHeight - value * kPlotHeight / top; };

  // Legend, with the totals it stands for.
  svg += QStringLiteral(
             "<g class=\"legend\">"
             "<rect x=\"%1\" y=\"12\" width=\"14\" height=\"14\" fill=\"#2e7d32\"/>"
             "<text x=\"%2\" y=\"24\">successful starts (%3)</text>"
             "<rect x=\"%4\" y=\"12\" width=\"14\" height=\"14\" fill=\"#c62828\"/>"
             "<text x=\"%5\" y=\"24\">failed starts (%6)</text></g>\n")
             .arg(kLeft)
             .arg(kLeft + 20)
             .arg(totalSuccesses)
             .arg(kLeft + 220)
             .arg(kLeft + 240)
             .arg(totalFailures);

  // Y axis: grid lines and counts.
  svg += QStringLiteral("<g class=\"y-axis\">");
  // The top is a multiple of the step, so the last grid line falls exactly on the upper edge.
  for (int value = 0; value <= top; value += step) {
    const QString y = px(yOf(value));
    svg += QStringLiteral(
               "<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#ddd\"/>"
               "<text x=\"%4\" y=\"%2\" dy=\"4\" text-anchor=\"end\">%5</text>")
               .arg(kLeft)
               .arg(y)
               .arg(kLeft + kPlotWidth)
               .arg(kLeft - 6)
               .arg(value);
  }
  svg += QStringLiteral(
             "<text transform=\"translate(14 %1) rotate(-90)\" text-anchor=\"middle\">starts per "
             "hour</text></g>\n")
             .arg(kTop + kPlotHeight / 2);

  // X axis: a mark at every six hours, the date at midnight (UTC).
  svg += QStringLiteral(
             "<g class=\"x-axis\"><line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#333\"/>")
             .arg(kLeft)
             .arg(kTop + kPlotHeight)
             .arg(kLeft + kPlotWidth);
  // Beyond three days six-hourly labels would crowd each other, so just the midnights are marked.
  const int labelEvery = span <= 72 ? 6 : 24;
  for (qint64 index = 0; index < span; ++index) {
    const QDateTime at = first.addSecs(index * 3600);
    const int hourOfDay = at.time().hour();
    if (hourOfDay % labelEvery != 0) continue;
    const QString x = px(kLeft + index * slot);
    const QString label = hourOfDay == 0 ? at.toString(QStringLiteral("MM-dd"))
                                         : at.toString(QStringLiteral("HH:00"));
    svg += QStringLiteral(
               "<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\"/>"
               "<text x=\"%1\" y=\"%5\" text-anchor=\"middle\"%6>%7</text>")
               .arg(x)
               .arg(hourOfDay == 0 ? kTop : kTop + kPlotHeight)
               .arg(kTop + kPlotHeight + 5)
               .arg(hourOfDay == 0 ? QStringLiteral("#bbb") : QStringLiteral("#333"))
               .arg(kTop + kPlotHeight + 18)
               .arg(hourOfDay == 0 ? QStringLiteral(" font-weight=\"bold\"") : QString())
               .arg(label);
  }
  svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">hour (UTC)</text></g>\n")
             .arg(kLeft + kPlotWidth / 2)
             .arg(kHeight - 4);

  // The bars: successes from the axis up, failures stacked on them.
  svg += QStringLiteral("<g class=\"bars\">");
  for (const HourlyStarts& hour : hours) {
    const qint64 index = first.secsTo(hour.hour) / 3600;
    // Slots are counted from the first entry, so one that lies an hour or more before it has no
    // place in the plot.
    if (index < 0) continue;
    const QString x = px(kLeft + index * slot + (slot - barWidth) / 2);
    const QString title = barTitle(hour);
    const auto bar = [&](const char* kind, const char* colour, int from, int count) {
      // A zero count draws no rectangle, so there is no empty element with a tooltip.
      if (count <= 0) return;
      svg += QStringLiteral(
                 "<rect class=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" fill=\"%6\">"
                 "<title>%7</title></rect>")
                 .arg(QLatin1String(kind), x, px(yOf(from + count)), px(barWidth),
                      px(yOf(from) - yOf(from + count)), QLatin1String(colour), title);
    };
    bar("successes", "#2e7d32", 0, hour.successes);
    // Starts where the successes end: with 5 successes and 2 failures this bar runs from 5 to 7.
    bar("failures", "#c62828", hour.successes, hour.failures);
  }
  svg += QStringLiteral("</g>\n</svg>\n");
  return svg;
}

}  // namespace updateserver
