#include "zeroconfig/ZeroConfig.h"
