#include "client/home_window.h"

// The interfaces are abstract; this file gives their meta-objects a home.
