/*
 * Finds which known security products are running by searching a process listing for their process
 * file names. The asynchronous part fetches the listing from the platform tools and turns a
 * failure into a log entry. The matching is a plain function of the text and the table, so it
 * needs no live process.
 */
#include "app/utils/security_software.h"

#include <array>
#include <optional>

#include "app/config/app_config.h"
#include "app/platform/failure.h"
#include "app/utils/launcher_log.h"

namespace launcher {

namespace {

// productsIn lower-cases the listing but not this name, so a capital letter in processName would
// keep the row from ever matching.
struct Product {
  const char* processName;  // lower case
  const char* displayName;
};

// Order matters: names are reported in the order of their first match.
constexpr std::array<Product, 16> kProcessTable{{
    {"360tray.exe", "360安全卫士"},
    {"360sd.exe", "360杀毒"},
    {"zhudongfangyu.exe", "360主动防御"},
    {"360safe.exe", "360安全卫士"},
    {"qqpctray.exe", "腾讯电脑管家"},
    {"qqpcrtp.exe", "腾讯电脑管家(实时防护)"},
    {"hipstray.exe", "火绒安全"},
    {"hipsdaemon.exe", "火绒安全(服务)"},
    {"kxetray.exe", "金山毒霸"},
    {"ksafetray.exe", "金山安全"},
    {"baidusdsvc.exe", "百度杀毒"},
    {"msmpeng.exe", "Windows Defender"},
    {"avp.exe", "卡巴斯基"},
    {"mcshield.exe", "McAfee"},
    {"avgnt.exe", "小红伞"},
    {"ashdisp.exe", "Avast"},
}};

}  // namespace

SecuritySoftware::SecuritySoftware(SystemTools& tools) : _tools(tools) {}

QStringList SecuritySoftware::productsIn(const QString& listing) {
  // A plain search over the whole text: no need to understand the listing's columns.
  const QString text = listing.toLower();
  QStringList found;
  for (const Product& product : kProcessTable) {
    const QString name = QString::fromUtf8(product.displayName);
    // Rows may share a display name: the first and fourth do, so a listing with both processes
    // reports that product once, at the first one's place.
    if (text.contains(QLatin1String(product.processName)) && !found.contains(name))
      found.append(name);
  }
  return found;
}

QCoro::Task<QStringList> SecuritySoftware::running() {
  std::optional<QString> listing;
  try {
    listing = co_await _tools.processListing();
  } catch (...) {
    Log::w(QStringLiteral("检测安全软件失败: ") + describeException(std::current_exception()));
  }
  // Still empty when the call threw, so the caller gets an empty list instead of an exception.
  if (!listing) co_return QStringList();
  co_return productsIn(*listing);
}

QStringList SecuritySoftware::trustPaths() { return {AppConfig::tempDir(), AppConfig::appRoot()}; }

}  // namespace launcher
