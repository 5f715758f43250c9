// peer-dictionaries ROOT: gives a generated installation's root data folder (dovex-demodata --root ROOT) the
// dictionaries the client-library test peer reads, written by the peer itself. For end-to-end runs in which
// the peer's server serves that folder to another program (the Windows build under Wine).
#include "PeerSupport.h"
#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: peer-dictionaries ROOT\n");
        return 2;
    }
    try {
        peertest::useLibraryDictionaries(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "peer-dictionaries: %s\n", e.what());
        return 1;
    }
    return 0;
}
