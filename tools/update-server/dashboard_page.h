#pragma once

#include <QByteArray>
#include <QString>

#include "tools/update-server/dashboard_data.h"

namespace updateserver {

// A message shown once at the top of the page, after an action.
struct Notice {
  QString text;
  bool refused = false;
};

// The /admin page: releases with their rollout and what their devices reported, halts, the starts
// chart, failures and failing devices, and the forms for the actions (each carrying `csrf`). Every
// text taken from reports or the manifest is escaped.
QString renderDashboard(const DashboardData& data, const QByteArray& csrf, const Notice& notice);

// The only page shown without a valid token.
QString renderLoginPage(const QString& message);

// The pages' one <style> block, allowed by its hash in the Content-Security-Policy: no inline
// script, no other style.
QByteArray dashboardContentSecurityPolicy();

// &, <, >, " and ' as entities: safe in text and in double- or single-quoted attributes.
QString escapeHtml(const QString& text);

}  // namespace updateserver
