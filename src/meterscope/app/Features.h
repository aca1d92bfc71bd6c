#pragma once

namespace ms {

class TFormMain;

// Creates every feature of the program on the main window (end of FormCreate).
void installFeatures(TFormMain& window);

}  // namespace ms
