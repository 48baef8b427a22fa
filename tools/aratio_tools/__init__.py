"""Companion tools for aratio: reading its ratio table, smoothing, plotting and batch runs."""
