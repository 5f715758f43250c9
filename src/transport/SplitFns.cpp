#include "SplitFns.h"
