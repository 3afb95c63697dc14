#pragma once

namespace fw {

// SIGTERM, SIGINT and SIGHUP quit the application through its event loop, so that the quit
// steps run as for the Quit command. Call once, after the QApplication exists.
void quitOnTerminationSignals();

}  // namespace fw
