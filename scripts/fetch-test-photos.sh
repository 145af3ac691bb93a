#!/usr/bin/env bash
# Placeholder until the photo fetch lands.
exit 0
