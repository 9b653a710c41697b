# LKS_WINE: the Wine launcher that runs lks.exe on this machine, shared by
# the Windows toolchain file and the tests.  Debian's wine64 package puts
# it outside PATH, hence the hint.
find_program(LKS_WINE NAMES wine64 wine HINTS /usr/lib/wine
             DOC "Wine launcher that runs lks.exe")
