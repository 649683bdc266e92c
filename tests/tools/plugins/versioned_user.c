/* Needs version ZZ_2 of libzz_versioned.so.1. */
int zzSecond(void);

int zzUseSecond(void) { return zzSecond(); }
