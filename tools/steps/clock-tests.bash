# The tests of one setting of 55-clocks.sh, one after the other, run by it
# from the top of the repository as the first process of the setting that
# libfaketime starts in: the Linux program's image runner, which checks the
# time stamps it writes; where windows=1, the Windows program's too (a zone
# or a clock that Wine must pass on); where the settings are the caller's
# (more=1), also the tests that read images with mtools: the FAT layer's,
# the contract on an image and DOSBox's.  First the file of shared memory
# that libfaketime made, named by this shell's process id, is opened to
# the setting's runs as another user.
chmod 0666 "/dev/shm/faketime_shm_$$" "/dev/shm/sem.faketime_sem_$$" || exit 1
python3 tests/e2e/linux/images.py build/bootmend &&
  if [[ -n ${windows:-} ]]; then
    python3 tests/e2e/windows/images.py build-windows/bootmend.exe build-windows/hold_drive.exe
  fi &&
  if [[ -n ${more:-} ]]; then
    build/tests/contract_linux_image && build/tests/fat/fat_tests &&
      python3 tests/e2e/dos/images.py build/BOOTMEND.COM
  fi
