#pragma once
// Widget tests need a full application object; ctest runs them on the offscreen platform.

#include "QtTestApplication.h"

#include <QApplication>

using TQtWidgetTestApplication = TQtTestApplicationOf<QApplication>;
