# Runs inside the test virtual machine (tests/vm/run-vm): the window's device set-up against
# the real kernel, with v4l2loopback not loaded. $FW_VM_WORK/args holds the folder of the built
# programs. Leaves the test program's exit status in /mnt/status.
work=/mnt
bin=$(sed -n 1p "$work/args")
export HOME=/root XDG_RUNTIME_DIR=/run/user/0 QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
start=$(date +%s)
"$bin/camera_setup_vm_tests" >"$work/log" 2>&1
status=$?
cat "$work/log"
# A case that skipped (the module loaded already, or not at all) is reported as skipped.
if [ "$status" = 0 ] && grep -q '^\[  SKIPPED \]' "$work/log"; then status=77; fi
echo "guest: tests took $(($(date +%s) - start)) s"
echo "$status" >"$work/status"
