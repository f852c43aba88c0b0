#include "templates/data/value.h"
