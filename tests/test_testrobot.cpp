#include "testpagefixture.h"
