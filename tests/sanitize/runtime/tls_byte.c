// One byte of dynamic TLS, as the plug-in has.
__thread char gByte;
char* Touch(void) { gByte = 1; return &gByte; }
