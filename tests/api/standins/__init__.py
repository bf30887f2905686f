"""Stand-in storage endpoints (S3 and Cloud Storage) for the upload tests."""
