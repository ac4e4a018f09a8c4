#!/usr/bin/env bash
# The product's folders follow the road of a call, with no way back: each may include only the
# folders listed for it here, so pixels/ is reached from plugin/ alone, and resample/ stays pure
# computation (the C++ library and the vector intrinsics, no system or third-party header).
# Usage: folder_layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

declare -A allowed=(
  [abi]=""
  [hostcall]="abi"
  [resample]=""
  [pixels]="abi hostcall resample"
  [plugin]="abi hostcall pixels resample"
  [platform]="abi"
  [tools]="abi platform resample"
)

failed=0
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line included; do
    used=${included%%/*}
    [ "$used" = "$folder" ] && continue
    if [[ " ${allowed[$folder]} " != *" $used "* ]]; then
      echo "FAIL: $file:$line includes $included; $folder/ may include only: ${allowed[$folder]:-nothing outside itself}"
      failed=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' --include='*.h' --include='*.cpp' --include='*.c' "$folder" |
             sed -E 's/#include "([^"]+)"/\1/')
done

while IFS=: read -r file line header; do
  if [[ "$header" == */* || ( "$header" == *.h && ! "$header" =~ ^[a-z0-9]*intrin\.h$ ) ]]; then
    echo "FAIL: $file:$line includes <$header>; resample/ uses no system or third-party header"
    failed=1
  fi
done < <(grep -rnoE '^#include <[^>]+>' --include='*.h' --include='*.cpp' resample | sed -E 's/#include <([^>]+)>/\1/')

[ $failed -eq 0 ] && echo "every product folder includes only the folders it may"
exit $failed
