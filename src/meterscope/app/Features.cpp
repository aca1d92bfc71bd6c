// Every feature of the program, one line each, created at the end of FormCreate.
#include "app/Features.h"

#include "app/FormMain.h"

namespace ms {

void installFeatures(TFormMain& window) {
    (void)window;
}

}  // namespace ms
