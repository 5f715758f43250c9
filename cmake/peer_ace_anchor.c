/* The test peer's client library is its static core linked whole into this shared library; this file only gives
   the library a translation unit of its own. */
int dovex_peer_ace_anchor(void) { return 0; }
