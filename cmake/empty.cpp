// Placeholder translation unit for a library folder that has no sources yet.
namespace deze_empty_library
{
}
