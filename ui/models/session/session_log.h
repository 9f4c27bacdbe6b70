// The log category of the session calls; tests read its lines through a message handler.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcKestrineSession)
