#pragma once

#include <QString>
#include <array>

#include "app/vantrel/endpoint_list_store.h"

namespace launcher {

// One key of preferences.json. Files already written in shops name these texts, so a key's
// text never changes, even when its meaning or owner does.
struct PreferenceKey {
  const char* key;
  const char* meaning;
  const char* owner;  // the code that writes it

  QString text() const { return QString::fromLatin1(key); }
};

namespace preference_keys {

inline constexpr PreferenceKey kInstalledVersion{
    "pellamy_version", "已安装的收银端版本（version+build）", "LauncherService"};
inline constexpr PreferenceKey kWithheldVersion{
    "pellamy_withheld_version", "门店回退过的收银端版本：除非强制更新，不再提供", "LauncherService"};
inline constexpr PreferenceKey kSelfUpdatePending{
    "launcher_self_update_pending_pellamy_version", "已交接、待下次启动确认的启动器版本",
    "LauncherSelfUpdateService"};
inline constexpr PreferenceKey kSelfUpdateFailed{
    "launcher_self_update_failed_pellamy_version", "没装上的启动器版本|失败时刻（毫秒），冷却期内不再尝试",
    "LauncherSelfUpdateService"};
inline constexpr PreferenceKey kVersionCache{
    "version_cache", "最近一次成功检查更新的结果（JSON），离线时用", "VersionCacheService"};
// vantrel knows nothing of the launcher, so the key stays its own constant and is only listed here.
inline constexpr PreferenceKey kSignedEndpoints{
    vantrel::KeyValueEndpointListStore::kKey, "最近一次验证通过的签名域名列表（JSON）",
    "vantrel::KeyValueEndpointListStore"};

inline constexpr std::array kAll{kInstalledVersion, kWithheldVersion, kSelfUpdatePending,
                                 kSelfUpdateFailed,  kVersionCache,    kSignedEndpoints};

}  // namespace preference_keys
}  // namespace launcher
