#!/usr/bin/env bash
# Regenerates EmbarkoUtil/ui/assets/introvid.mp4 (3.5 s, 640x360 H.264 with an
# AAC tone) with Debian's GStreamer tools: gstreamer1.0-tools, -plugins-bad
# (openh264enc), -libav (avenc_aac), -plugins-good (mp4mux), -x (textoverlay).
# The video is committed; nothing runs this at build or test time.
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")/../.." && pwd)/EmbarkoUtil/ui/assets/introvid.mp4}
gst-launch-1.0 -q -e \
  videotestsrc pattern=ball background-color=0xff0d1b2a foreground-color=0xff2ec4b6 num-buffers=88 \
      animation-mode=frames motion=wavy \
    ! video/x-raw,width=640,height=360,framerate=25/1 \
    ! textoverlay text="Corvane" font-desc="Sans Bold 44" valignment=center halignment=center \
      shaded-background=false color=0xffe6f1f5 \
    ! videoconvert ! video/x-raw,format=I420 ! openh264enc bitrate=450000 complexity=high gop-size=25 \
    ! h264parse ! queue ! mux. \
  audiotestsrc wave=sine freq=392 volume=0.15 num-buffers=151 samplesperbuffer=1024 \
    ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac bitrate=64000 ! aacparse ! queue ! mux. \
  mp4mux name=mux faststart=true ! filesink location="$out"
