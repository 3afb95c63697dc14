# Runs inside the test virtual machine (tests/vm/run-vm): loads v4l2loopback with two devices
# and runs the camera's device tests. $FW_VM_WORK/args holds the folder of the built programs,
# then any arguments for the test program. Leaves the test program's exit status in
# /mnt/status (77: the module could not be loaded, the test is skipped).
work=/mnt
bin=$(sed -n 1p "$work/args")
args=$(sed -n '2,$p' "$work/args")
finish() {
  echo "$1" >"$work/status"
  exit 0
}

# Programs expect a writable home and runtime folder; the session bus is not needed.
export HOME=/root XDG_RUNTIME_DIR=/run/user/0 GST_REGISTRY=/root/gst-registry.bin
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
start=$(date +%s)
# udev, as on a desktop: PipeWire's session manager finds V4L2 devices through it.
if [ -x /lib/systemd/systemd-udevd ]; then /lib/systemd/systemd-udevd --daemon; fi

# First the camera that runs before the module is there: the test loads it with the options
# below, as the set-up from Framewell's window does.
FW_VM_LOAD_MODULE=1 "$bin/camera_vm_tests" --gtest_filter='CameraDeviceLater.*'
later=$?

if [ ! -e /sys/module/v4l2loopback ] &&
  ! modprobe v4l2loopback devices=2 video_nr=10,11 exclusive_caps=1,1 card_label=Elsewhere,Framewell; then
  echo "SKIPPED: v4l2loopback cannot be loaded in the guest"
  finish 77
fi
echo "guest: v4l2loopback $(cat /sys/module/v4l2loopback/version 2>/dev/null) loaded; $(nproc) CPUs"
if [ -e /run/udev/control ]; then udevadm trigger --subsystem-match=video4linux && udevadm settle; fi
# shellcheck disable=SC2086
"$bin/camera_vm_tests" --gtest_filter='-CameraDeviceLater.*' $args
status=$?
[ "$status" -eq 0 ] && status=$later
echo "guest: tests took $(($(date +%s) - start)) s"
finish "$status"
