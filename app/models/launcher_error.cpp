/*
 * Gives each error type its name and builds the text a user reads for a classified failure.
 * displayMessage picks a fixed sentence or a prefix by type and, except for offline and timeout,
 * includes the stored message. For those two the message is dropped, so details put there do not
 * reach the screen.
 */
#include "app/models/launcher_error.h"

namespace launcher {

QString nameOf(LauncherErrorType type) {
  switch (type) {
    case LauncherErrorType::offline: return QStringLiteral("offline");
    case LauncherErrorType::timeout: return QStringLiteral("timeout");
    case LauncherErrorType::serverUnreachable: return QStringLiteral("serverUnreachable");
    case LauncherErrorType::httpError: return QStringLiteral("httpError");
    case LauncherErrorType::parseError: return QStringLiteral("parseError");
    case LauncherErrorType::certificate: return QStringLiteral("certificate");
    case LauncherErrorType::diskFull: return QStringLiteral("diskFull");
    case LauncherErrorType::securityBlocked: return QStringLiteral("securityBlocked");
    case LauncherErrorType::unknown: return QStringLiteral("unknown");
  }
  // Reached only by a value outside the enum, such as one cast from a number.
  return QStringLiteral("unknown");
}

QString toString(LauncherErrorType type) { return QStringLiteral("LauncherErrorType.") + nameOf(type); }

QString LauncherError::displayMessage() const {
  switch (type) {
    case LauncherErrorType::offline: return QStringLiteral("无法连接服务器，请检查网络后重试");
    case LauncherErrorType::timeout: return QStringLiteral("连接超时，请重试");
    case LauncherErrorType::serverUnreachable: return QStringLiteral("服务器不可达：") + message;
    case LauncherErrorType::httpError:
      // Status 404 gives "HTTP 错误 404: " and then the message; without a status the number is
      // simply left out.
      return QStringLiteral("HTTP 错误 ") + (statusCode ? QString::number(*statusCode) : QString()) +
             QStringLiteral(": ") + message;
    case LauncherErrorType::parseError: return QStringLiteral("数据解析失败：") + message;
    case LauncherErrorType::certificate: return QStringLiteral("安全连接建立失败：") + message;
    // Shown without a prefix, so the message must be a full sentence for the user, like the one
    // packageRemoved supplies.
    case LauncherErrorType::diskFull:
    case LauncherErrorType::securityBlocked: return message;
    case LauncherErrorType::unknown: return QStringLiteral("未知错误：") + message;
  }
  return message;
}

SecurityBlockedException SecurityBlockedException::packageRemoved(const QString&) {
  // The path stays out of the text: users only need to know what happened.
  return SecurityBlockedException(QStringLiteral("刚下载好的安装包被电脑上的安全软件删掉了。"));
}

}  // namespace launcher
