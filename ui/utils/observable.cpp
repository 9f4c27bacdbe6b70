#include "utils/observable.h"
