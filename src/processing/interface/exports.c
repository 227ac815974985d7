/* libnuv.so is assembled from the core library; the linker keeps only the
   nuv_ entry points visible (see nuv.map). */
