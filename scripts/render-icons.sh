#!/usr/bin/env bash
# Renders the PNG sizes of the icon from dist/icons/qiv.svg. The PNGs are kept
# in the repository, so building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/../dist/icons"
for size in 48 256; do
  rsvg-convert -w $size -h $size qiv.svg -o ${size}x${size}/qiv.png
done
