#!/bin/sh
# The demo installer's setup program: started by the installer after the extraction, in the
# destination, with the installer's path in $sfxname and the installer's switches after its own.
echo "setup.sh ran in $(pwd) with: $*"
echo "setup.sh was started by $sfxname"
