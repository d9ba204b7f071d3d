// Makes the Windows application icon from the brand mark, so the icon never drifts from what the
// launcher draws: "write" renders it into an icon file, "check" fails when a file no longer shows
// it.
#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QTextStream>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/components/brand_mark.h"

namespace {

// What Windows asks for: small and large icon lists, taskbar, Explorer views up to the largest.
constexpr int kSizes[] = {16, 24, 32, 48, 64, 256};
// The launcher's own title bar draws the compact mark at 18 px; the thin glyph blurs below that.
constexpr int kLargestCompact = 24;
// Qt's rasteriser may move an edge pixel a little between versions; a changed mark moves far more.
constexpr int kChannelTolerance = 16;

QTextStream& err() {
  static QTextStream stream(stderr);
  return stream;
}

QImage renderMark(int size) {
  launcher::BrandMark mark(size, size <= kLargestCompact);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
  return bytes;
}

// An icon file: a directory of 16-byte entries, then the images. PNG entries need Windows Vista.
QByteArray iconFile(const std::vector<QImage>& images) {
  std::vector<QByteArray> encoded;
  for (const QImage& image : images) encoded.push_back(png(image));

  QByteArray file;
  QDataStream out(&file, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out << quint16(0) << quint16(1) << quint16(images.size());
  quint32 offset = 6 + 16 * quint32(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].width();
    const quint8 side = size >= 256 ? 0 : quint8(size);  // 0 stands for 256
    out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32)
        << quint32(encoded[i].size()) << offset;
    offset += quint32(encoded[i].size());
  }
  for (const QByteArray& bytes : encoded) out.writeRawData(bytes.constData(), int(bytes.size()));
  return file;
}

struct IconEntry {
  int size;
  QImage image;
};

std::optional<std::vector<IconEntry>> readIconFile(const QByteArray& file, QString& problem) {
  QDataStream in(file);
  in.setByteOrder(QDataStream::LittleEndian);
  quint16 reserved = 0, type = 0, count = 0;
  in >> reserved >> type >> count;
  if (in.status() != QDataStream::Ok || reserved != 0 || type != 1) {
    problem = QStringLiteral("not an icon file");
    return std::nullopt;
  }
  std::vector<IconEntry> entries;
  for (int i = 0; i < count; ++i) {
    quint8 width = 0, height = 0, colours = 0, unused = 0;
    quint16 planes = 0, bits = 0;
    quint32 length = 0, offset = 0;
    in >> width >> height >> colours >> unused >> planes >> bits >> length >> offset;
    const int size = width == 0 ? 256 : width;
    if (in.status() != QDataStream::Ok || width != height ||
        qint64(offset) + length > file.size()) {
      problem = QStringLiteral("entry %1 is damaged").arg(i);
      return std::nullopt;
    }
    const QImage image = QImage::fromData(file.mid(offset, length), "PNG");
    if (image.isNull() || image.size() != QSize(size, size)) {
      problem = QStringLiteral("entry %1 is no %2 px PNG image").arg(i).arg(size);
      return std::nullopt;
    }
    entries.push_back({size, image.convertToFormat(QImage::Format_ARGB32_Premultiplied)});
  }
  return entries;
}

// The first pixel further than the tolerance from the mark, if any.
std::optional<QPoint> firstDifference(const QImage& shipped, const QImage& drawn) {
  for (int y = 0; y < drawn.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(shipped.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
    for (int x = 0; x < drawn.width(); ++x) {
      const int gap =
          std::max({std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                    std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
      if (gap > kChannelTolerance) return QPoint(x, y);
    }
  }
  return std::nullopt;
}

QString hex(QRgb premultiplied) {
  return QStringLiteral("#%1").arg(premultiplied, 8, 16, QLatin1Char('0'));
}

int write(const QString& path) {
  std::vector<QImage> images;
  for (int size : kSizes) images.push_back(renderMark(size));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(iconFile(images)) < 0 || !file.flush()) {
    err() << "icon-maker: cannot write " << path << ": " << file.errorString() << Qt::endl;
    return 1;
  }
  return 0;
}

int check(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    err() << "icon-maker: cannot read " << path << ": " << file.errorString() << Qt::endl;
    return 1;
  }
  QString problem;
  const auto entries = readIconFile(file.readAll(), problem);
  if (!entries) {
    err() << path << ": " << problem << Qt::endl;
    return 1;
  }
  int faults = 0;
  if (entries->size() != std::size(kSizes)) {
    err() << path << ": " << entries->size() << " images; the mark is made at " << std::size(kSizes)
          << " sizes" << Qt::endl;
    ++faults;
  }
  for (int size : kSizes) {
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const IconEntry& e) { return e.size == size; });
    if (entry == entries->end()) {
      err() << path << ": no " << size << " px image" << Qt::endl;
      ++faults;
      continue;
    }
    const QImage drawn = renderMark(size);
    if (const auto at = firstDifference(entry->image, drawn)) {
      err() << path << ": the " << size << " px image differs from the brand mark at (" << at->x()
            << ", " << at->y() << "): " << hex(entry->image.pixel(*at)) << " shipped, "
            << hex(drawn.pixel(*at)) << " drawn" << Qt::endl;
      ++faults;
    }
  }
  if (faults > 0) {
    err() << "Regenerate it: icon-maker write " << path << Qt::endl;
    return 1;
  }
  QTextStream(stdout) << path << " shows the brand mark at every size" << Qt::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is shown: the same pixels on every machine, with or without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() == 3 && arguments[1] == QLatin1String("write")) return write(arguments[2]);
  if (arguments.size() == 3 && arguments[1] == QLatin1String("check")) return check(arguments[2]);
  err() << "usage: icon-maker write|check FILE.ico" << Qt::endl;
  return 2;
}
