# The tests of one setting of 55-clocks.sh, one after the other, run by it
# from the top of the repository as the first process of the setting that
# libfaketime starts in: the Linux program's image runner, which checks the
# time stamps it writes; where windows=1, the Windows program's too (a zone
# or a clock that Wine must pass on); where the settings are the caller's
# (more=1), also the tests that read images with mtools: the contract on an
# image, the FAT layer's and DOSBox's.  The FAT layer's tests run through
# ctest, JOBS at once and the longest first, each a process of the setting
# as the others are; that ctest keeps its records in build/tests/fat/Testing,
# apart from the test step's.  First the file of shared memory that
# libfaketime made, named by this shell's process id, is opened to the
# setting's runs as another user.
chmod 0666 "/dev/shm/faketime_shm_$$" "/dev/shm/sem.faketime_sem_$$" || exit 1
python3 tests/e2e/linux/images.py build/bootmend &&
  if [[ -n ${windows:-} ]]; then
    python3 tests/e2e/windows/images.py build-windows/bootmend.exe build-windows/hold_drive.exe
  fi &&
  if [[ -n ${more:-} ]]; then
    build/tests/contract_linux_image &&
      ctest --test-dir build/tests/fat -j "${JOBS:-$(nproc)}" --output-on-failure &&
      python3 tests/e2e/dos/images.py build/BOOTMEND.COM
  fi
