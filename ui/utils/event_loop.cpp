#include "utils/event_loop.h"

Q_LOGGING_CATEGORY(lcEventLoop, "kestrine.ui.event_loop")
