// Must not compile: a viewer source that reaches for the application class.
#include "shell/app.h"
