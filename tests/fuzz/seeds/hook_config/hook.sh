#!/bin/sh
. "$(dirname "$0")/h"
npm test
exit $c
